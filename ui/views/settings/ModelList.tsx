import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import FormControlLabel from '@mui/material/FormControlLabel';
import Radio from '@mui/material/Radio';
import RadioGroup from '@mui/material/RadioGroup';
import Typography from '@mui/material/Typography';
import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { ToneChip } from '../../components/ToneChip';
import { fontWeight, radiusPx } from '../../theme';
import type { Act } from './FoundModels';
import { canServeEnglish, englishPick, modelSizeText, modelSourceText, routeCardText } from './processingText';
import type { ModelRow, ProcessingRecord } from './records';

export function ProcessingStatusCard({ view }: { readonly view: ProcessingRecord }) {
  const { t } = useTranslation();
  return (
    <Box
      aria-live="polite"
      aria-label={t('settings.processing.card.label')}
      data-processing="card"
      sx={(theme) => ({
        display: 'flex',
        flexDirection: 'column',
        gap: 1,
        py: 2,
        px: 3,
        bgcolor: theme.layers.well,
        borderRadius: radiusPx.control,
      })}
    >
      <Typography variant="body2" sx={{ fontWeight: fontWeight.medium, overflowWrap: 'anywhere' }}>
        {routeCardText(t, view.routes)}
      </Typography>
    </Box>
  );
}

function ModelListRow({ row, busy, act }: { readonly row: ModelRow; readonly busy: boolean; readonly act: Act }) {
  const { t } = useTranslation();
  const chipsId = useId();
  const origin = row.own || !row.source ? t('settings.processing.models.own') : modelSourceText(t, row.source);
  const checking = row.check === 'running' || (row.check === 'owed' && (row.english || row.arabic));
  const label = (
    <Box sx={{ pt: 1, minWidth: 0 }}>
      <Typography variant="body2" sx={{ fontWeight: fontWeight.semibold, overflowWrap: 'anywhere' }}>
        {row.model}
      </Typography>
      <Box id={chipsId} sx={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 1, pt: 0.5 }}>
        <ToneChip tone="info">{t(`settings.processing.models.serves.${row.serves}`)}</ToneChip>
        {row.arabic ? <ToneChip tone="ok">{t('settings.processing.models.arabic')}</ToneChip> : null}
        <Typography variant="caption" data-model="detail" sx={{ color: 'text.secondary' }}>
          {`${modelSizeText(t, row.bytes)} · ${origin}`}
        </Typography>
        {checking ? (
          <Typography variant="caption" data-model="checking" sx={{ color: 'text.secondary' }}>
            {t('settings.processing.models.checking')}
          </Typography>
        ) : null}
      </Box>
    </Box>
  );
  return (
    <Box data-model-row={row.model} sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 2 }}>
      {canServeEnglish(row) ? (
        <FormControlLabel
          value={row.path}
          control={<Radio slotProps={{ input: { 'aria-describedby': chipsId } }} />}
          label={label}
          sx={{ alignItems: 'flex-start', m: 0, minWidth: 0 }}
        />
      ) : (
        label
      )}
      {row.own && !busy ? (
        <Button variant="text" size="small" sx={{ flexShrink: 0 }} onClick={() => act('remove_model')}>
          {t('settings.processing.remove')}
        </Button>
      ) : null}
    </Box>
  );
}

export function ModelList({ view, busy, act }: { readonly view: ProcessingRecord; readonly busy: boolean; readonly act: Act }) {
  const { t } = useTranslation();
  if (view.models.length === 0) return null;
  const english = view.models.find((r) => r.english)?.path ?? '';
  return (
    <Box data-processing="models" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Typography variant="body2" component="h3" sx={{ fontWeight: fontWeight.semibold }}>
        {t('settings.processing.models.title')}
      </Typography>
      <RadioGroup
        aria-label={t('settings.processing.models.english')}
        value={english}
        onChange={(_, path) => {
          const pick = englishPick(view.models, path);
          if (pick) act('pick_english_model', pick);
        }}
        sx={{ gap: 1 }}
      >
        {view.models.map((row) => (
          <ModelListRow key={row.path} row={row} busy={busy} act={act} />
        ))}
      </RadioGroup>
    </Box>
  );
}
