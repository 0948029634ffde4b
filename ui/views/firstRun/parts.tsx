import Box from '@mui/material/Box';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { Icon } from '../../components/Icon';
import { ToneChip } from '../../components/ToneChip';
import { controlSize, fontWeight, iconSize, radiusPx, spacingSteps, strokeWidth, type Tone } from '../../theme';
import { LEVEL_BARS } from './firstRun';

export function StepMark({ step, done, tone }: { readonly step: number; readonly done: boolean; readonly tone?: Tone }) {
  const shown = done ? 'ok' : (tone ?? 'neutral');
  return (
    <Box
      component="span"
      aria-hidden="true"
      data-step={step}
      data-done={done}
      sx={{
        width: iconSize.lg,
        height: iconSize.lg,
        flexShrink: 0,
        borderRadius: radiusPx.round,
        border: `${strokeWidth.hairline}px solid`,
        borderColor: `tone.${shown}.border`,
        bgcolor: `tone.${shown}.fill`,
        color: `tone.${shown}.text`,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        typography: 'caption',
        fontWeight: fontWeight.bold,
      }}
    >
      {done ? <Icon name="check" size="xs" /> : step}
    </Box>
  );
}

const LEAST_BAR = 0.12;
const LIT_LEVEL = 0.05;

export function LevelMeter({ levels, label }: { readonly levels: readonly number[]; readonly label: string }) {
  const latest = levels.length > 0 ? levels[levels.length - 1]! : 0;
  const bars = [...Array<number>(Math.max(0, LEVEL_BARS - levels.length)).fill(0), ...levels.slice(-LEVEL_BARS)];
  return (
    <Box
      role="meter"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(latest * 100)}
      sx={{ display: 'flex', alignItems: 'flex-end', gap: '2px', height: controlSize.chipSmall, flexGrow: 1, minWidth: 0 }}
    >
      {bars.map((level, i) => (
        <Box
          key={i}
          data-lit={level > LIT_LEVEL}
          sx={{
            flex: '1 1 0',
            maxWidth: spacingSteps[1],
            height: `${Math.round(Math.max(LEAST_BAR, level) * 100)}%`,
            borderRadius: radiusPx.bar,
            bgcolor: level > LIT_LEVEL ? 'primary.main' : 'lineDecor',
          }}
        />
      ))}
    </Box>
  );
}

export function TrackTestRow(props: { readonly label: string; readonly levels: readonly number[]; readonly working: boolean }) {
  const { t } = useTranslation();
  return (
    <Box
      sx={{
        display: 'grid',
        gridTemplateColumns: 'minmax(0, 1fr) minmax(0, 2fr) auto',
        gap: 3,
        alignItems: 'center',
      }}
    >
      <Typography variant="caption">{props.label}</Typography>
      <LevelMeter levels={props.levels} label={props.label} />
      <Box sx={{ minWidth: 3 * controlSize.chip, display: 'flex', justifyContent: 'flex-end' }}>
        {props.working ? <ToneChip tone="ok">{t('windows.firstRun.test.working')}</ToneChip> : null}
      </Box>
    </Box>
  );
}
