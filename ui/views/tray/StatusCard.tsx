import { memo, type ReactNode } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import LinearProgress from '@mui/material/LinearProgress';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { fireCommand } from '../../bridge/bridge';
import type { AppSnapshot, RecordingStatus, Status } from '../../bridge/types';
import { formatElapsed } from '../../components/clock';
import { Icon } from '../../components/Icon';
import { RecordingMark } from '../../components/RecordingMark';
import { controlSize, radiusPx } from '../../theme';
import { formatDateTime, formatDuration, formatList, isolate, type Locale } from '../../locale';

export function meetingPath(id: string): string {
  return `/meetings/${id}`;
}

type Of<K extends Status['kind']> = Extract<Status, { kind: K }>;

function Heading({ children }: { readonly children: ReactNode }) {
  return (
    <Typography variant="subtitle1" component="p">
      {children}
    </Typography>
  );
}

// Names and titles come from outside and keep their own direction.
function Line({ children, own }: { readonly children: ReactNode; readonly own?: boolean }) {
  return (
    <Typography variant="caption" component="p" dir={own ? 'auto' : undefined} sx={{ color: 'text.secondary' }}>
      {children}
    </Typography>
  );
}

function IconLine({ icon, colour, children }: { readonly icon: 'alert' | 'micoff'; readonly colour: string; readonly children: ReactNode }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, color: colour }}>
      <Icon name={icon} size="sm" />
      <Typography variant="body2" component="span">
        {children}
      </Typography>
    </Box>
  );
}

function CardButton({ icon, filled, label, onClick }: { icon?: 'play' | 'ext'; filled: boolean; label: string; onClick: () => void }) {
  return (
    <Box sx={{ alignSelf: 'flex-start' }}>
      <Button variant={filled ? 'contained' : 'outlined'} startIcon={icon ? <Icon name={icon} size="sm" /> : undefined} onClick={onClick}>
        {label}
      </Button>
    </Box>
  );
}

export function CallNotRecordedLine({ snapshot }: { readonly snapshot: AppSnapshot }) {
  const { t } = useTranslation();
  if (!snapshot.callDetected) return null;
  return (
    <IconLine icon="alert" colour="statusText.warning">
      {t('tray.status.callNotRecorded', { app: isolate(snapshot.callDetected.appLabel) })}
    </IconLine>
  );
}

// Drawn again only when the recording is paused or resumed, not with each new second.
const RecordingControls = memo(function RecordingControls({ paused }: { readonly paused: boolean }) {
  const { t } = useTranslation();
  const wide = { flex: '1 1 0', minWidth: 0 };
  return (
    <Box sx={{ display: 'flex', gap: 2, mt: 1 }}>
      <Button variant="contained" sx={wide} startIcon={<Icon name="stop" size="sm" />} onClick={() => fireCommand('stop_recording')}>
        {t('tray.actions.stop')}
      </Button>
      {paused ? (
        <Button variant="outlined" sx={wide} startIcon={<Icon name="play" size="sm" />} onClick={() => fireCommand('resume_recording')}>
          {t('tray.actions.resume')}
        </Button>
      ) : (
        <Button variant="outlined" sx={wide} startIcon={<Icon name="pause" size="sm" />} onClick={() => fireCommand('pause_recording')}>
          {t('tray.actions.pause')}
        </Button>
      )}
    </Box>
  );
});

function RecordingCard({ status }: { readonly status: RecordingStatus }) {
  const { t } = useTranslation();
  const time = formatElapsed(status.elapsedSec);
  const where = [status.appLabel === '' ? t('tray.status.inPerson') : status.appLabel, status.title ?? '']
    .filter((part) => part !== '')
    .join(' · ');
  return (
    <>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
        <RecordingMark paused={status.paused} />
        <Heading>{status.paused ? t('tray.status.recordingPaused', { time }) : t('tray.status.recording', { time })}</Heading>
      </Box>
      <Line own>{where}</Line>
      {status.paused ? <Line>{t('tray.status.pausedHint')}</Line> : null}
      {status.muted === true ? (
        <IconLine icon="micoff" colour="statusText.warning">
          {t('tray.status.muted', { app: isolate(status.appLabel) })}
        </IconLine>
      ) : null}
      <RecordingControls paused={status.paused} />
    </>
  );
}

function NotesSummary({ status, locale }: { readonly status: Of<'notes_ready'>; readonly locale: Locale }) {
  const { t } = useTranslation();
  const duration = formatDuration(status.durationMin, t);
  if (!status.sentTo || status.sentTo.length === 0) return <Line>{duration}</Line>;
  const names = status.sentTo.map((to) => t(`tray.destinations.${to.type}`, { defaultValue: to.name }));
  return <Line>{t('tray.status.notesMeta', { duration, to: formatList(names, locale) })}</Line>;
}

const READY_LINES = { auto: 'tray.status.readyAuto', ask: 'tray.status.readyAsk', manual: 'tray.status.readyManual' } as const;

function CardBody({ snapshot }: { readonly snapshot: AppSnapshot }) {
  const { t } = useTranslation();
  const status = snapshot.status;
  switch (status.kind) {
    case 'signed_out':
      return (
        <>
          <Heading>{t('tray.status.signedOut')}</Heading>
          <Line>{t('tray.status.signedOutHint')}</Line>
          <CardButton filled label={t('tray.actions.signIn')} onClick={() => fireCommand('open_sign_in')} />
        </>
      );
    case 'ready':
      return (
        <>
          <Heading>{t('tray.status.ready')}</Heading>
          <Line>{t(READY_LINES[status.recordMode])}</Line>
          <CallNotRecordedLine snapshot={snapshot} />
        </>
      );
    case 'auto_paused':
      return (
        <>
          <Heading>
            {status.until === null
              ? t('tray.status.autoPausedIndef')
              : t('tray.status.autoPausedUntil', { time: formatDateTime(status.until, snapshot.locale) })}
          </Heading>
          <CallNotRecordedLine snapshot={snapshot} />
          <CardButton icon="play" filled={false} label={t('tray.actions.resumeAuto')} onClick={() => fireCommand('resume_auto')} />
        </>
      );
    case 'recording':
      return <RecordingCard status={status} />;
    case 'sending': {
      const percent = status.total > 0 ? Math.round((100 * status.sent) / status.total) : 0;
      return (
        <>
          <Heading>{t('tray.status.sending', { sent: status.sent, total: status.total })}</Heading>
          <Line own>{status.title === '' ? t('tray.untitled') : status.title}</Line>
          <LinearProgress variant="determinate" value={percent} sx={{ height: controlSize.progress }} />
          <Line>{t('tray.status.sendingNote')}</Line>
        </>
      );
    }
    case 'notes_ready':
      return (
        <>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, color: 'statusText.success' }}>
            <Icon name="check" />
            <Heading>{t('tray.status.notesReady')}</Heading>
          </Box>
          <Line own>{status.title === '' ? t('tray.untitled') : status.title}</Line>
          {status.review ? <Line>{t('tray.status.reviewNeeded')}</Line> : <NotesSummary status={status} locale={snapshot.locale} />}
          <CardButton
            icon="ext"
            filled
            label={t('tray.actions.openNotes')}
            onClick={() => fireCommand('open_website', { path: meetingPath(status.meetingId) })}
          />
        </>
      );
  }
}

export function StatusCard({ snapshot }: { readonly snapshot: AppSnapshot }) {
  return (
    <Box
      data-status={snapshot.status.kind}
      sx={(theme) => ({
        ...theme.layers.card,
        borderRadius: radiusPx.card,
        p: 3,
        display: 'flex',
        flexDirection: 'column',
        gap: 1,
      })}
    >
      <CardBody snapshot={snapshot} />
    </Box>
  );
}

export function RecordNowButton({ snapshot, quiet }: { readonly snapshot: AppSnapshot; readonly quiet: boolean }) {
  const { t } = useTranslation();
  const where = snapshot.callDetected ? t('tray.actions.thisCall', { app: isolate(snapshot.callDetected.appLabel) }) : t('tray.actions.inTheRoom');
  return (
    <Button
      fullWidth
      variant={quiet ? 'outlined' : 'contained'}
      startIcon={<Icon name="record" size="sm" />}
      onClick={() => fireCommand('record_now')}
      sx={{ justifyContent: 'flex-start', textAlign: 'start' }}
    >
      <Box component="span" sx={{ flexGrow: 1 }}>
        {t('tray.actions.recordNow')}
      </Box>
      <Typography
        variant="caption"
        component="span"
        sx={{ minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
      >
        {where}
      </Typography>
    </Button>
  );
}
