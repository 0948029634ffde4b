import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import FormControlLabel from '@mui/material/FormControlLabel';
import LinearProgress from '@mui/material/LinearProgress';
import Radio from '@mui/material/Radio';
import RadioGroup from '@mui/material/RadioGroup';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { invokeCommand, isOwnWindowVisible, listenProcessing, listenWindowVisibility } from '../../bridge/bridge';
import { visuallyHidden } from '../../components/visuallyHidden';
import { controlSize, fontWeight } from '../../theme';
import { FoundModelsPanel, ModelCheckProgress } from './FoundModels';
import { ModelList, ProcessingStatusCard } from './ModelList';
import { gigabytes, modelSourceText, progressOf } from './processingText';
import { NewestRecord } from './newestRecord';
import { isBlocked, isBusy, type ProcessingRecord } from './records';
import { SettingCard } from './SettingCard';

export const modelRefusalCodes: ReadonlySet<string> = new Set(['busy', 'not_found', 'too_slow', 'could_not_run', 'unable', 'workspace_off']);

function asRecord(value: unknown): ProcessingRecord | undefined {
  return value !== null && typeof value === 'object' && 'state' in value ? (value as ProcessingRecord) : undefined;
}

function DeviceNote({ view }: { readonly view: ProcessingRecord }) {
  const { t } = useTranslation();
  if (view.state.kind === 'unable') return <>{t(`settings.processing.unable.${view.state.reason}`)}</>;
  if (view.state.kind === 'workspace_off') return <>{t('settings.processing.workspaceOff')}</>;
  if (view.found !== null || view.models.some((r) => !r.own)) return <>{t('settings.processing.deviceHintFound')}</>;
  return <>{t('settings.processing.deviceHint', { size: t('settings.processing.size', { size: gigabytes(view.modelBytes) }) })}</>;
}

function alertText(t: (key: string, values?: Record<string, unknown>) => string, view: ProcessingRecord, failed: boolean, refusal: string | undefined) {
  const from = modelSourceText(t, view.problemModel?.source);
  if (refusal) return t(`settings.processing.found.refused.${refusal}`);
  if (view.problem === 'found_not_allowed' && !view.asksFirst) return t('settings.processing.found.notAllowedOther', { from });
  if (view.problem) return t(`settings.processing.problem.${view.problem}`, { from });
  if (failed) return t('settings.saveFailed');
  return undefined;
}

export function ProcessingSection() {
  const { t } = useTranslation();
  const [view, setView] = useState<ProcessingRecord | undefined>(undefined);
  const [failed, setFailed] = useState(false);
  const [refusal, setRefusal] = useState<string | undefined>(undefined);
  const latest = useRef<ProcessingRecord | undefined>(undefined);
  latest.current = view;
  const mounted = useRef(false);
  const visible = useRef(false);
  const order = useRef(new NewestRecord()).current;

  const show = useCallback((record: ProcessingRecord) => {
    latest.current = record;
    setView(record);
  }, []);

  // Every showing of the window looks for models again; the native side skips a search that is
  // running or that already covered every place.
  const autoSearch = useCallback(() => {
    const record = latest.current;
    if (!mounted.current || !visible.current || !record || isBlocked(record)) return;
    const n = order.send();
    invokeCommand('look_for_models', { everywhere: false }).then(
      (answer) => {
        const next = asRecord(answer);
        if (mounted.current && next && order.keeps(n)) show(next);
      },
      (error: unknown) => console.error('look_for_models failed', error),
    );
  }, [show, order]);

  useEffect(() => {
    mounted.current = true;
    visible.current = false;
    const dropProcessing = listenProcessing((payload) => {
      const next = asRecord(payload);
      if (!mounted.current || !next) return;
      order.overtake();
      show(next);
    });
    const dropVisibility = listenWindowVisibility('settings', (shown) => {
      visible.current = shown === true;
      autoSearch();
    });
    const n = order.send();
    invokeCommand('get_processing_view').then(
      (answer) => {
        const next = asRecord(answer);
        if (!mounted.current) return;
        if (next && order.keeps(n)) show(next);
        if (!latest.current) return;
        isOwnWindowVisible().then(
          (shown) => {
            visible.current = visible.current || shown;
            autoSearch();
          },
          () => {},
        );
      },
      (error: unknown) => console.error('get_processing_view failed', error),
    );
    return () => {
      mounted.current = false;
      dropProcessing();
      dropVisibility();
    };
  }, [show, autoSearch, order]);

  const act = useCallback(
    (command: string, args?: Record<string, unknown>) => {
      setFailed(false);
      setRefusal(undefined);
      const n = order.send();
      invokeCommand(command, args).then(
        (answer) => {
          const next = asRecord(answer);
          if (mounted.current && next && order.keeps(n)) show(next);
        },
        (error: unknown) => {
          console.error(`${command} failed`, error);
          if (!mounted.current) return;
          if (command === 'pick_english_model' && typeof error === 'string' && modelRefusalCodes.has(error)) setRefusal(error);
          else setFailed(true);
        },
      );
    },
    [show, order],
  );

  if (!view) return null;
  const blocked = isBlocked(view);
  const busy = isBusy(view);
  const alert = alertText(t, view, failed, refusal);
  const download = view.state.kind === 'downloading' ? progressOf(view.state.received, view.state.total) : undefined;
  const work = view.work;
  const ownCopy =
    view.problem !== null && view.problem.startsWith('found_') && view.problem !== 'found_not_allowed' && !blocked && !busy;

  const option = (value: 'server' | 'device', title: string, noteText: ReactNode, disabled: boolean) => (
    <FormControlLabel
      value={value}
      disabled={disabled}
      sx={{ alignItems: 'flex-start', m: 0 }}
      control={<Radio slotProps={{ input: { 'aria-describedby': `processing-${value}-note` } }} />}
      label={
        <Box sx={{ pt: 1 }}>
          <Typography variant="body1" sx={{ fontWeight: fontWeight.semibold }}>
            {title}
          </Typography>
          <Typography
            variant="caption"
            component="p"
            id={`processing-${value}-note`}
            data-note={value}
            sx={{ color: disabled ? 'text.disabled' : 'text.secondary' }}
          >
            {noteText}
          </Typography>
        </Box>
      }
    />
  );

  return (
    <SettingCard id="processing" title={t('settings.processing.title')} hint={t('settings.processing.hint')} stacked>
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        <RadioGroup
          aria-label={t('settings.processing.title')}
          value={view.choice}
          onChange={(_, value) => {
            if (value !== view.choice) act('choose_processing', { choice: value });
          }}
        >
          {option('server', t('settings.processing.server'), t('settings.processing.serverHint'), false)}
          {option('device', t('settings.processing.device'), <DeviceNote view={view} />, blocked)}
        </RadioGroup>
        {view.choice === 'device' && !blocked ? <ProcessingStatusCard view={view} /> : null}
        {download ? (
          <Box data-processing="downloading" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
            <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 2 }}>
              <Typography variant="body2">{t('settings.processing.downloading', { percent: download.percent })}</Typography>
              <Box role="status" sx={visuallyHidden}>
                {t('settings.processing.downloading', { percent: download.announced })}
              </Box>
              <Button variant="text" size="small" onClick={() => act('cancel_model_download')}>
                {t('settings.processing.cancel')}
              </Button>
            </Box>
            <LinearProgress
              variant="determinate"
              value={download.percent}
              aria-label={t('settings.processing.downloadProgress')}
              sx={{ height: controlSize.progress }}
            />
          </Box>
        ) : null}
        {view.state.kind === 'testing' ? (
          <Box data-processing="testing" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
            <Typography variant="body2" role="status">
              {t('settings.processing.testing')}
            </Typography>
            <LinearProgress aria-label={t('settings.processing.downloadProgress')} sx={{ height: controlSize.progress }} />
          </Box>
        ) : null}
        {view.checking ? <ModelCheckProgress checking={view.checking} /> : null}
        {work.kind !== 'idle' ? (
          <Typography variant="body2" data-processing="work" sx={{ color: 'text.secondary' }}>
            {work.kind === 'transcribing'
              ? t('settings.processing.work.transcribing', { percent: work.percent, count: work.waiting })
              : t(work.kind === 'paused_for_recording' ? 'settings.processing.work.paused' : 'settings.processing.work.sending', {
                  count: work.waiting,
                })}
          </Typography>
        ) : null}
        {!blocked ? <ModelList view={view} busy={busy} act={act} /> : null}
        {!blocked && !busy ? <FoundModelsPanel view={view} act={act} /> : null}
        {alert ? (
          <Typography variant="body2" role="alert" sx={{ color: 'statusText.error', overflowWrap: 'anywhere' }}>
            {alert}
          </Typography>
        ) : null}
        {ownCopy ? (
          <Box data-processing="own-copy">
            <Button variant="text" size="small" onClick={() => act('choose_processing', { choice: 'device' })}>
              {view.modelPresent
                ? t('settings.processing.found.useOwn')
                : t('settings.processing.found.downloadOwn', {
                    size: t('settings.processing.size', { size: gigabytes(view.modelBytes) }),
                  })}
            </Button>
          </Box>
        ) : null}
      </Box>
    </SettingCard>
  );
}
